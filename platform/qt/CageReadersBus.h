// CageReadersBus: a window's toolkit told the reader's bus by its address (AT_SPI_BUS_ADDRESS, which a
// window with root's rights is given by the program itself, never by a user) joins that bus and serves
// a screen reader there.
//
// The toolkit connects to an address it is told as soon as its accessibility bridge is made, but this
// toolkit's version then misses its own "enabled" notice (it comes before anything listens), so the
// window would sit on the bus and never show itself to a reader. CageReadersBusJoin makes the bridge and
// hands it that notice once more. It asks no bus for anything and connects to nothing itself: the only
// bus joined is the one of the address. Without an address, or with "disabled:", it does nothing.
#pragma once

// After the application object exists and accessibility is installed. Answers whether the bridge now
// serves the reader's bus.
bool CageReadersBusJoin();
