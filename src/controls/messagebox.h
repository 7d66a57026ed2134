// A small owned window with a text and up to three buttons, run frame by frame by the caller
// until it is answered. It paints with its own theme's colours and the parent's metrics, copied
// from the live parent every frame. UI thread only.
#pragma once
#include "app/window_mgr.h"

// The Win32 macro of the same name would rename the record; call MessageBoxW directly instead.
#ifdef MessageBox
#undef MessageBox
#endif

enum { MESSAGE_BOX_TEXT = 512, MESSAGE_BOX_LABEL = 48, MESSAGE_BOX_W = 440, MESSAGE_BOX_H = 160 };

struct MessageBoxDesc {
  App *app;               // the host set; required
  Context *parent;        // required
  const char *themePath;  // null or "": the compiled defaults
  const char *title;      // null: ""
  const char *text;       // null: ""
  const char *labels[3];  // buttons 1, 2, 3; null: "OK", "" (no button 2), "Cancel"
};

struct MessageBox {
  Context *box;  // null while closed
  App *app;
  Context *parent;
  char text[MESSAGE_BOX_TEXT];
  char labels[3][MESSAGE_BOX_LABEL];
};

// 1 when open (an open record is left as it is); 0 and logged without app or parent or when the
// window is refused. The box is 440 x 160 times the parent's scale, rounded.
int messageBoxOpen(MessageBox *box, const MessageBoxDesc *desc);
// One frame: 0 while open (or closed); else the answer and the window is gone: 1 button 1 or
// Enter, 3 button 2, 2 button 3, Escape or the window closed. Enter wins over Escape.
int messageBoxFrame(MessageBox *box);
void messageBoxClose(MessageBox *box);  // destroys an open box without an answer
