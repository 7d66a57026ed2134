// The one stb_image unit: PNG and JPEG decoders only (any other format is refused as unknown, so
// rarely used decoders never see hostile bytes), and stb_image's raw inflate.
#pragma once

// Raw deflate of in[0..inSize) into out[0..outSize): the bytes written, -1 when the stream is damaged
// or does not fit. *used gets the input bytes the stream took up to its final block, which may pass
// inSize - k when the caller gave k bytes of padding (stb_image needs a little read-ahead at the end).
int stbImageInflateRaw(char *out, int outSize, const char *in, int inSize, int *used);
