#pragma once
// Which circuit the interface box hears the receive audio with. A header of its own, so that
// what only chooses a circuit (the box's facade, the host's options) does not see the circuits.

namespace pc {

enum class ReceiveCircuit {
  kComparator,     // the plain hardware circuit
  kDiscriminator,  // an FM discriminator that hears tones through noise
  kAdaptive,       // the comparator while the signal is strong, the discriminator while it is weak
};

}  // namespace pc
