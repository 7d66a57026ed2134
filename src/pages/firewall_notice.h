// Pages: the firewall notice band that a site shows instead of acting while the firewall flag is
// clear: "Chat ja verkopelit vaativat palomuurin avaamisen kerran." with "Avaa palomuuri" and the
// last outcome under it; once the rule is added, "Palomuuri on auki. Chat toimii." for 5 s, then
// the band goes. UI thread only.
#pragma once

#include "launcher/launcher.h"
#include "ui/context.h"

// The band's height for width at the site (the texts wrapped); 0 while it is hidden, and a band
// whose confirmation time has passed is closed here.
float firewallNoticeHeight(Context *ctx, Launcher *l, int site, float width);
// Draws the band (glass panel, texts, the button while the flag is clear); a press of the button
// runs firewallNoticeOpen.
void firewallNoticeDraw(Context *ctx, Launcher *l, int site, float x, float y, float width, float height);
// "Avaa palomuuri": starts the elevated rule start; its refusal texts (387 while the prompt is
// open, 388 when it could not start) go to the status line as well.
void firewallNoticeOpen(Launcher *l);
