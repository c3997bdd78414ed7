// How a module is named to a reader (a card, a report, a request's
// `module=`): by its file's stem, and where two modules given together
// share one, by as much of their folders as tells them apart.
#pragma once

#include <string>
#include <vector>

// "Brennox_Height" for ".../Brennox_Height.gau".
std::string ModuleStem(const std::string &path);

// What a name is to the Windows file system: each part between slashes
// without its trailing spaces and dots, in one case. Two names of one key
// name one file ("Gauge", "GAUGE", "Gauge. ").
std::string NameKey(const std::string &name);

// One stem for each of `paths`, in order, no two of one NameKey: the file's
// stem where no other path's is alike; else led by as many of its folders
// as set it apart from the others, joined by '/' ("old/Brennox_Height",
// "new/Brennox_Height"); a path that nothing sets apart (the same path
// twice) numbered after the first with the lowest number that no other
// stem has ("Brennox_Height (2)"). Every command that names modules
// together names them so.
std::vector<std::string> DistinctStems(const std::vector<std::string> &paths);
