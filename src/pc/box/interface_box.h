#pragma once
// The radio interface box between the serial port and the radio.
// Receive: audio in -> a receive circuit (the plain band-pass and comparator, or an FM
// discriminator that hears tones through noise) -> every edge toggles CTS, at a time between
// samples.
// Transmit: the time TXD spends in space, averaged over one pixel time (234.375 us), drives a
// phase-continuous VCO at 1200 Hz + 2700 Hz x space fraction; DTR keys it, DTR off is silence.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "pc/box/audio.h"
#include "pc/box/receive_circuit.h"
#include "pc/clock.h"
#include "pc/uart.h"

namespace pc {

class BoxReceiver;
struct BoxTransmitter;
class TransmitThread;

class InterfaceBox : public UartPeer {
 public:
  static constexpr double kPixelTimeUs = 234.375;
  static constexpr double kIdleHz = 1200.0;
  static constexpr double kSpanHz = 2700.0;
  // The VCO's peak amplitude (full scale 1); the host sets the level on the air from it.
  static constexpr double kToneAmplitude = 0.5;

  // How the transmitter renders the tone: a block at a time, or sample by sample, each sample
  // from the whole window computation, the reference that the blocks must match bit for bit.
  enum class Rendering { kBlocks, kSampleBySample };

  explicit InterfaceBox(Rendering rendering = Rendering::kBlocks);
  ~InterfaceBox() override;

  // Receive side: audio from a file or the sound card. Station time 0 is the first sample.
  // After the source ends the line is silent (no more edges). Rates below 8000 Hz are refused
  // (std::invalid_argument). Line changes are asked for in increasing order of `after`, as the
  // UART does; only a few edges before the latest `after` are kept.
  void attach_receive_audio(AudioSource* source);
  // The circuit the next attach_receive_audio uses.
  void set_receive_circuit(ReceiveCircuit circuit);
  // Samples of the receive audio that were not numbers or were infinite, heard as silence.
  int64_t bad_receive_samples() const;
  // Transmit side: the signal goes to a sink at the sink's sample rate, from station time 0
  // (attach it before the run starts).
  void attach_transmit_audio(AudioSink* sink);
  // PTT follows DTR: called with true when DTR rises, false when it falls.
  void set_ptt_listener(std::function<void(StationTime, bool)> listener) {
    ptt_listener_ = std::move(listener);
  }

  // UartPeer
  StationTime next_line_change_after(StationTime after, StationTime limit) override;
  void modem_control_changed(StationTime when, uint8_t modem_control) override;
  void transmit_line_changed(StationTime when, bool space) override;
  void transmit_line_change_words(std::span<const int64_t> words) override;
  StationTime known_until() override;
  StationTime next_known_line_change_after(StationTime after, StationTime limit) override;

  // Renders the transmit signal up to `when` and hands every rendered sample to the sink (the
  // host calls it at the end of a run, after Uart::update_transmit_line, so that TXD is known
  // up to `when`; samples are otherwise passed on in blocks).
  void flush_transmit(StationTime when);
  // Whether a sink that can be written ahead (AudioSink::can_write_ahead) gets the signal from
  // a thread of the box's own (the default), rendering beside the station; takes effect at the
  // next attach_transmit_audio. The rendering is the same either way.
  void set_threaded_rendering(bool on);
  // True once an attached source has run out; the end time is that of the sample after the
  // last one (kNoChange while the source has not ended).
  bool receive_audio_ended() const;
  StationTime receive_audio_end_time() const;
  bool keyed() const { return keyed_; }

 private:
  std::unique_ptr<BoxReceiver> receiver_;
  std::unique_ptr<BoxTransmitter> transmitter_;
  std::unique_ptr<TransmitThread> transmit_thread_;
  bool threaded_rendering_ = true;
  bool keyed_ = false;
  std::function<void(StationTime, bool)> ptt_listener_;
};

}  // namespace pc
