// A loaded module's resources, found through the loader's resource functions.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "bitmap.h"

// Loads BITMAP `id` from the module `handle` (any language, as the loader
// picks it). Fails with a one-line reason when there is no such resource or
// it is not an uncompressed 8-bit bitmap of the stated size.
bool LoadModuleBitmap(void *handle, uint32_t id, Bitmap *out, std::string *error);

// Languages under which a resource of `type` (a MAKEINTRESOURCE value) and `id` is stored.
std::vector<uint16_t> ModuleResourceLanguages(void *handle, uintptr_t type, uint32_t id);
