#pragma once
// Picture files: F9 saves the screen to the next numbered file, L loads one by name.
#include "state/station.h"

namespace station {

void save_picture(Station& st);  // F9, in receive and key mode
void load_picture(Station& st);  // L in key mode
void directory_listing(Station& st);

}  // namespace station
