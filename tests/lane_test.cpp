// The workbench's lanes: how many modules' requests run at once.
#include <gtest/gtest.h>

#include <future>
#include <string>

#include "lane.h"

namespace {

// A module's calls and its checks count once against the limit: with room
// for two modules, two run all their lanes and a third waits.
TEST(LaneThreads, CountsModulesNotTheirLanes) {
  constexpr size_t MostModules = 2, Waiting = 1;
  LaneThreads threads(MostModules);
  const int first = 0, second = 0, third = 0; // the modules, by address
  std::promise<void> release;
  const std::shared_future<void> released = release.get_future().share();
  const auto hold = [released] { released.wait(); };
  Lane first_calls(Waiting, threads, &first), first_checks(Waiting, threads, &first);
  Lane second_calls(Waiting, threads, &second), second_checks(Waiting, threads, &second);
  Lane third_calls(Waiting, threads, &third);
  for (Lane *lane : {&first_calls, &first_checks, &second_calls, &second_checks})
    EXPECT_EQ(lane->Post(hold), Lane::Queued);
  std::string why;
  EXPECT_EQ(third_calls.Post(hold, Lane::Ordinary, nullptr, &why), Lane::NoThread);
  EXPECT_EQ(why, "gaugehost runs the requests of 2 modules at once already");
  release.set_value();
}

} // namespace
