// The six conversion phases, called by Run in this order. None takes
// arguments or returns a value: they share the conversion state.
#pragma once

namespace tarno {

void ReadSetup();        // gecho/setup.cpp
void ReadControlFile();  // control/control_file.cpp
void WriteGroups();      // proboard/groups.cpp
void ReadAreas();        // gecho/areas.cpp
void MatchAddresses();   // proboard/addresses.cpp
void WriteAreas();       // proboard/msgareas.cpp

}  // namespace tarno
