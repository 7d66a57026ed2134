#!/bin/bash
# Shows the Vulkan swapchain test's window on the private Xvfb and saves a screenshot of the
# display (build/vk_screenshot.png), with the colours found in the window's drawn area.
set -e
cd "$(dirname "$0")/.."
source scripts/wine-session.sh
out="$KVT_BUILD/vk_screenshot.png"
(cd "$KVT_BUILD/tests" && KVT_VK_HOLD_MS=4000 wine ./test_vulkan.exe --gtest_filter=VulkanSwapchain.* >"$KVT_BUILD/vk_screenshot.log" 2>&1) &
pid=$!
sleep 4
import -window root "$out"
wait $pid || { tail -20 "$KVT_BUILD/vk_screenshot.log"; exit 1; }
echo "screenshot: $out"
convert "$out" -crop 400x300+0+0 -format %c histogram:info:- | sort -rn | head -5
