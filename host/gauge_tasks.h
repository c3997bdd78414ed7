// The tasks gaugehost hands to a worker child (module_worker.h): each one
// runs a module's code there, and its result comes back as data.
//
// Parent side: one call per task, over a ModuleWorker. Each returns the
// worker's reply; on Done the decoded result is in the out-parameter.
// Child side: RunGaugeTask, the WorkerTask that gaugehost's `worker`
// command serves.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "image.h"
#include "info.h"
#include "module_worker.h"

// Renders the module at the given host variables (any other reads 0).
WorkerReply RenderInWorker(ModuleWorker &worker, const std::string &module, const std::map<uint32_t, double> &vars,
                           RgbImage *out);
// Gathers what `gaugehost info` prints.
WorkerReply InfoInWorker(ModuleWorker &worker, const std::string &module, ModuleInfo *out);
// Runs one conformance check: Done when it passes, Failed with its reason.
WorkerReply CheckInWorker(ModuleWorker &worker, const std::string &check, const std::string &module);

bool RunGaugeTask(const std::vector<std::string> &request, std::string *payload, std::string *error);
