// The one stb_image unit: PNG and JPEG decoders only (any other format is refused as unknown, so
// rarely used decoders never see hostile bytes).
#pragma once
