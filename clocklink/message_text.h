// A plain message text, thrown by a failing step of the clock link and caught
// by the synchronisation run, whose status text it becomes.
#pragma once

struct MessageText {
  const char* text;  // a string literal: it outlives every handler
};
