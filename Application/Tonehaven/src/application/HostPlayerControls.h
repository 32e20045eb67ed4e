#pragma once
// Makes the host the one that the transport and player-information modules' listeners drive
// (the host calls it when it is made; the hooks find the host each time, so none is needed
// afterwards).
void installHostPlayerControls();

// Makes the host the one that the volume slider and the mark module act on (called by
// installHostPlayerControls).
void installHostMarkAndVolumeControls();

// Makes the host and the command manager the ones that the menus and the shortcut-key list ask
// (called by installHostPlayerControls).
void installHostMenuControls();
