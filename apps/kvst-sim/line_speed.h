#pragma once
// Sets a serial device to raw 8N1 at a rate the classic speed table lacks
// (250000 Bd). Kept apart because the kernel's termios2 header clashes with
// <termios.h>. Returns false with errno set when the device refuses.
bool setRawCustomSpeed(int fd, int baud);
