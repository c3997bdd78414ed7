// For the native tools' tests: a tool run as a build runs it, its errors read.
#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

struct ToolRun {
  int status = -1; // the exit status; -1 when it did not exit
  std::string errors;
};

// Runs `args` (the tool first); with `file_size_limit`, it may write no file
// larger than that.
inline ToolRun RunTool(std::vector<std::string> args, rlim_t file_size_limit = RLIM_INFINITY) {
  std::vector<char *> argv;
  for (std::string &a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  int err[2];
  if (pipe(err) != 0) return {};
  const pid_t child = fork();
  if (child == 0) {
    dup2(err[1], 2);
    close(err[0]);
    const rlimit limit{file_size_limit, file_size_limit};
    signal(SIGXFSZ, SIG_IGN); // a write past the limit fails instead
    setrlimit(RLIMIT_FSIZE, &limit);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(err[1]);
  ToolRun run;
  char buffer[512];
  for (ssize_t n; (n = read(err[0], buffer, sizeof buffer)) > 0;)
    run.errors.append(buffer, size_t(n));
  close(err[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
  return run;
}
