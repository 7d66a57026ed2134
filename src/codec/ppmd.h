// PPMd variant H decoder (12-byte units, own sub-allocator) with RAR's range decoder.
#pragma once
#include <stddef.h>
#include <stdint.h>

enum { PPMD_MAX_ORDER = 64, PPMD_NUM_INDEXES = 38 };

struct PpmdSee {
  uint16_t summ;
  uint8_t shift;
  uint8_t count;
};

struct PpmdRangeDecoder {
  uint32_t range, code, low;
  unsigned (*readByte)(void *user);  // next byte of the coded data (0 past its end)
  void *user;
};

struct PpmdModel {
  unsigned char *memory;  // the block: 4 bytes of offset 0 guard, the model area, a 12-byte end sentinel
  uint32_t size;          // model area bytes
  uint32_t alignOffset;   // offset of the model area inside the block
  // sub-allocator (offsets from memory)
  uint32_t text, unitsStart, loUnit, hiUnit;
  uint32_t glueCount;
  uint32_t freeList[PPMD_NUM_INDEXES];
  // fixed tables
  uint8_t indx2Units[PPMD_NUM_INDEXES];
  uint8_t units2Indx[128];
  uint8_t ns2Indx[256], ns2BsIndx[256], hb2Flag[256];
  // adaptive statistics
  uint16_t binSumm[128][64];
  PpmdSee see[25][16];
  PpmdSee dummySee;
  // model state
  int maxOrder, orderFall, runLength, initRl, initEsc, prevSuccess, hiBitsFlag;
  uint32_t foundState, minContext, maxContext;
  int broken;  // an offset inside the model failed its bounds check
  PpmdRangeDecoder rc;
};

// Builds the fixed tables; allocates nothing.
void ppmdConstruct(PpmdModel *model);
// Makes sure the model owns a block of size bytes (reused when it has that size). 1, or 0.
int ppmdAlloc(PpmdModel *model, uint32_t size);
void ppmdFree(PpmdModel *model);
// Sets the maximum order (2 to 64) and restarts the model.
void ppmdInit(PpmdModel *model, int maxOrder);
void ppmdRestartModel(PpmdModel *model);
// Range 0xFFFFFFFF, Low 0, four bytes into Code; 0 when Code is 0xFFFFFFFF.
int ppmdRangeDecoderInit(PpmdRangeDecoder *rc);
// The next byte, -1 at the end mark (escape past the root), -2 on inconsistent data.
int ppmdDecodeSymbol(PpmdModel *model);
