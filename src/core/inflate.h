// Raw deflate streams whose unpacked size is known in advance (zip members), through libdeflate.
#pragma once
#include <stddef.h>

// Inflates in[0..inSize) into out[0..outSize). 1 when a complete stream ends within inSize and
// fits in outSize; *written then tells how much of out it filled, which may be less than outSize.
// 0 when the stream is damaged, needs bytes past inSize or would run past outSize (*written 0).
int inflateWhole(const void *in, size_t inSize, void *out, size_t outSize, size_t *written);
