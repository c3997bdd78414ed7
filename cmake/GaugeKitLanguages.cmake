# Included at the end of project() when GaugeKit was found before it: a
# module's resources need the resource compiler besides C++.
enable_language(RC)
