#pragma once
// A fast PC with the station's start values, COM1 wired to an EdgePeer, and a way to run the
// engine step by step while keeping the trace of the steps taken.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "pc/pc.h"
#include "receiver/edge_peer.h"
#include "receiver/receive_steps.h"
#include "state/station.h"

namespace station {

class ReceiverTest : public ::testing::Test {
 protected:
  ReceiverTest() {
    machine.com1().attach(&peer);
    st.state.fast_cpu = 1;
  }

  pc::StationTime now() const { return machine.clock().now(); }
  pc::StationTime port_access() const { return machine.clock().cpu().port_access; }

  // Runs steps from `first` until the engine returns to the receive command loop; every step
  // run is appended to `trace`.
  ReceiveStep run_steps(ReceiveStep first, int most_steps = 100000) {
    ReceiveStep step = first;
    for (int n = 0; n < most_steps && step != ReceiveStep::ReceiveCommandLoop; ++n) {
      trace.push_back(step);
      step = run_receive_step(st, step);
    }
    return step;
  }

  // Runs the engine as the receive command loop would, entering at the reference edge wait
  // again after every return, until station time reaches `until`.
  void receive_until(pc::StationTime until) {
    while (now() < until) run_steps(ReceiveStep::ReferenceEdgeWait);
  }

  bool trace_contains(ReceiveStep step) const {
    return std::find(trace.begin(), trace.end(), step) != trace.end();
  }

  pc::Pc machine;
  Station st{machine};
  EdgePeer peer;
  std::vector<ReceiveStep> trace;
};

}  // namespace station
