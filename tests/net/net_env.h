// Shared set-up of the net tests: Winsock and libsodium started once per process.
#pragma once
#include <winsock2.h>
#include <sodium.h>

#include <gtest/gtest.h>

class NetEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
    ASSERT_GE(sodium_init(), 0);
  }
};
