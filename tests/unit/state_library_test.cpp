// The library's process-wide state has one owner and one reset.
#include <gtest/gtest.h>

#include <cstring>

#include "link/channel.h"
#include "link/link_state.h"
#include "state/library_state.h"
#include "vexdrv_linux.h"

namespace {

TEST(StateLibrary, OneResetReturnsEveryPartToItsLoadTimeValue) {
  vexdrv::reset_link_state();
  const vexdrv::LinkState load = vexdrv::link_state();

  vexdrv::link_state().channel = &vexdrv::serial_channel;
  vexdrv::link_state().feature_report_length = 255;
  vexdrv::use_timing(vexdrv::pin_entry_timing(20));
  ASSERT_TRUE(vexdrv::track_handle(41, vexdrv::serial_channel, "/dev/ttyS3", 3));
  ASSERT_EQ(vexdrv_bind_serial_port(3, "/tmp/reader"), 0);
  vexdrv::pinpad_state().timeout_set = true;
  vexdrv::pinpad_state().work_keys[2].key[0] = 0x5A;
  vexdrv::remembered_ats().opened = true;
  vexdrv::remembered_ats().length = 4;

  vexdrv::reset_link_state();

  EXPECT_EQ(vexdrv::link_state().channel, load.channel);
  EXPECT_EQ(vexdrv::link_state().feature_report_length, 0u);
  EXPECT_EQ(vexdrv::link_state().link_timeout_ms, vexdrv::kLoadTiming.timeout_ms);
  EXPECT_EQ(vexdrv::link_state().poll_interval_ms, vexdrv::kLoadTiming.poll_interval_ms);
  EXPECT_EQ(vexdrv::handle_channel(41), nullptr);
  EXPECT_STRNE(vexdrv::serial_port_path(3), "/tmp/reader");
  EXPECT_FALSE(vexdrv::pinpad_state().timeout_set);
  EXPECT_EQ(vexdrv::pinpad_state().work_keys[2].key[0], 0);
  EXPECT_FALSE(vexdrv::remembered_ats().opened);
  EXPECT_EQ(vexdrv::remembered_ats().length, 0);
}

TEST(StateLibrary, TimingProfilesAreWhatTheLinkTakes) {
  struct Case {
    const char *name;
    vexdrv::LinkTiming timing;
    uint32_t timeout_ms, poll_ms;
  } cases[] = {
      {"load", vexdrv::kLoadTiming, 5000, 1000},
      {"USB probe", vexdrv::kUsbProbeTiming, 5000, 10},
      {"serial probe", vexdrv::serial_probe_timing(), vexdrv::probe_window_ms(), 10},
      {"exchange", vexdrv::kExchangeTiming, 5000, 100},
      {"PIN entry, shortest pad time", vexdrv::pin_entry_timing(6), 7000, 0},
      {"PIN entry, longest pad time", vexdrv::pin_entry_timing(255), 256000, 0},
  };
  for (const Case &c : cases) {
    vexdrv::use_timing(c.timing);
    EXPECT_EQ(vexdrv::link_state().link_timeout_ms, c.timeout_ms) << c.name;
    EXPECT_EQ(vexdrv::link_state().poll_interval_ms, c.poll_ms) << c.name;
  }
  vexdrv::reset_link_state();
}

}  // namespace
