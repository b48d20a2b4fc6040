#include "pc/box/interface_box.h"

#include <memory>
#include <utility>

#include "pc/box/box_receiver.h"
#include "pc/box/transmit/box_transmitter.h"
#include "pc/box/transmit/transmit_thread.h"

namespace pc {

static_assert(kPixelTime == static_cast<StationTime>(InterfaceBox::kPixelTimeUs * 1000));

InterfaceBox::InterfaceBox(Rendering rendering)
    : receiver_(std::make_unique<BoxReceiver>()),
      transmitter_(std::make_unique<BoxTransmitter>(rendering == Rendering::kSampleBySample)) {}

InterfaceBox::~InterfaceBox() { transmit_thread_.reset(); }

void InterfaceBox::attach_receive_audio(AudioSource* source) { receiver_->attach(source); }

void InterfaceBox::set_receive_circuit(ReceiveCircuit circuit) { receiver_->set_circuit(circuit); }

int64_t InterfaceBox::bad_receive_samples() const { return receiver_->bad_samples(); }

void InterfaceBox::attach_transmit_audio(AudioSink* sink) {
  if (transmit_thread_) {
    transmit_thread_->drain();
    transmit_thread_.reset();
  }
  transmitter_->write_pending();
  const bool ahead =
      sink && sink->can_write_ahead() && threaded_rendering_ && !transmitter_->sample_by_sample;
  transmitter_->attach(sink, ahead);
  if (ahead) {
    transmit_thread_ = std::make_unique<TransmitThread>(*transmitter_, keyed_);
  }
}

StationTime InterfaceBox::next_line_change_after(StationTime after, StationTime limit) {
  return receiver_->next_change_after(after, limit);
}

StationTime InterfaceBox::known_until() { return receiver_->known_until(); }

StationTime InterfaceBox::next_known_line_change_after(StationTime after, StationTime limit) {
  if (receiver_->known_until() < limit) return kNotKnown;
  return receiver_->next_change_after(after, limit);
}

void InterfaceBox::modem_control_changed(StationTime when, uint8_t modem_control) {
  const bool keyed = (modem_control & Uart::kDtr) != 0;
  if (transmit_thread_) {
    transmit_thread_->modem_control_changed(when, keyed);
  } else {
    transmitter_->render(when, keyed_);
    if (keyed != keyed_) transmitter_->restart_vco();
  }
  if (keyed == keyed_) return;
  keyed_ = keyed;
  if (ptt_listener_) ptt_listener_(when, keyed_);
}

void InterfaceBox::transmit_line_changed(StationTime when, bool space) {
  if (transmit_thread_) {
    transmit_thread_->line_changed(when, space);
    return;
  }
  if (transmitter_->render_due(when)) transmitter_->render(when, keyed_);
  transmitter_->line_changed(when, space);
}

// A few characters' changes at once: rendering, when due, goes up to the first of them (every
// sample up to there has all the changes it hears), so the signal is the one that the changes
// one by one would give.
void InterfaceBox::transmit_line_change_words(std::span<const int64_t> words) {
  if (transmit_thread_) {
    transmit_thread_->line_change_words(words);
    return;
  }
  if (words.empty()) return;
  const LineChange first = line_change_of_word(words.front());
  if (transmitter_->render_due(first.when)) transmitter_->render(first.when, keyed_);
  for (const int64_t word : words) {
    const LineChange change = line_change_of_word(word);
    transmitter_->line_changed(change.when, change.space);
  }
}

void InterfaceBox::flush_transmit(StationTime when) {
  if (transmit_thread_) {
    transmit_thread_->flush(when);
    return;
  }
  transmitter_->render(when, keyed_);
  transmitter_->write_pending();
}

void InterfaceBox::set_threaded_rendering(bool on) { threaded_rendering_ = on; }

bool InterfaceBox::receive_audio_ended() const { return receiver_->ended(); }

StationTime InterfaceBox::receive_audio_end_time() const { return receiver_->end_time(); }

}  // namespace pc
