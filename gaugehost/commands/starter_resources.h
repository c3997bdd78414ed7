// Resource id of the starter's bundle (gaugehost.rc): the templates, art
// and recorded frames `gaugehost new` writes.
#pragma once

#define STARTER_BUNDLE 301
