// How a module is named to a reader (a card, a report, a request's
// `module=`): by its file's stem, and where two modules given together
// share one, by as much of their folders as tells them apart.
#pragma once

#include <string>
#include <vector>

// "Brennox_Height" for ".../Brennox_Height.gau".
std::string ModuleStem(const std::string &path);

// One stem for each of `paths`, in order, no two alike: the file's stem
// where no other path has the same; else led by as many of its folders as
// set it apart from the others, joined by '/' ("old/Brennox_Height",
// "new/Brennox_Height"); a path that nothing sets apart (the same path
// twice) numbered after the first ("Brennox_Height (2)").
std::vector<std::string> DistinctStems(const std::vector<std::string> &paths);
