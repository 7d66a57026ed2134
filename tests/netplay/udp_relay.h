// A loopback relay standing in for a router between a guest and its host: datagrams from the guest
// go on to the host from the relay's upstream socket (the guest's address as the host sees it)
// and the host's answers come back; it can drop every n-th datagram, hold datagrams back and send
// them in another order, and move to a new upstream port (NAT rebinding). Its own thread.
#pragma once
#include <windows.h>
#include <pthread.h>

#include <vector>

#include "launcher/udp.h"

struct UdpRelay {
  uintptr_t front = udpOpen(0), back = udpOpen(0);  // guest side, host side
  NetAddress4 host{}, guest{};
  int haveGuest = 0;
  const int dropEvery;   // every n-th datagram either way is lost (0: none)
  const int reorder;     // the guest's datagrams are held up to this many and sent newest first
  volatile int rebind = 0, stop = 0;
  volatile int forwarded = 0, dropped = 0;
  pthread_t thread{};
  pthread_mutex_t lock;

  UdpRelay(int hostPort, int drop, int hold) : dropEvery(drop), reorder(hold) {
    udpAddress(&host, "127.0.0.1", hostPort);
    pthread_mutex_init(&lock, NULL);
    pthread_create(&thread, NULL, run, this);
  }
  ~UdpRelay() {
    stop = 1;
    pthread_join(thread, NULL);
    udpClose(front);
    udpClose(back);
    pthread_mutex_destroy(&lock);
  }
  int port() const { return udpLocalPort(front); }

  static void *run(void *arg) {
    UdpRelay *r = (UdpRelay *)arg;
    unsigned char buf[1500];
    NetAddress4 from;
    std::vector<std::vector<unsigned char>> held;
    int count = 0;
    DWORD heldSince = 0;
    while (!r->stop) {
      if (r->rebind) {  // a new upstream port: the host sees the guest come from elsewhere
        pthread_mutex_lock(&r->lock);
        udpClose(r->back);
        r->back = udpOpen(0);
        r->rebind = 0;
        pthread_mutex_unlock(&r->lock);
      }
      int moved = 0, n;
      while ((n = udpReceive(r->front, buf, sizeof buf, &from)) >= 0) {
        moved = 1;
        r->guest = from;
        r->haveGuest = 1;
        if (r->dropEvery && ++count % r->dropEvery == 0) {
          r->dropped++;
          continue;
        }
        if (held.empty()) heldSince = GetTickCount();
        held.emplace_back(buf, buf + n);
      }
      // Held datagrams go out newest first once enough are held or 20 ms passed.
      if (!held.empty() && ((int)held.size() > r->reorder || GetTickCount() - heldSince > 20)) {
        for (size_t i = held.size(); i-- > 0;) udpSend(r->back, &r->host, held[i].data(), (int)held[i].size());
        r->forwarded += (int)held.size();
        held.clear();
      }
      while ((n = udpReceive(r->back, buf, sizeof buf, &from)) >= 0) {
        moved = 1;
        if (r->dropEvery && ++count % r->dropEvery == 0) {
          r->dropped++;
          continue;
        }
        if (r->haveGuest) udpSend(r->front, &r->guest, buf, n);
      }
      if (!moved) Sleep(1);
    }
    return NULL;
  }
};
