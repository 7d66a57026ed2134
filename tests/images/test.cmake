kvt_test(images LIBS kvt_lcore SERIAL HUB TIMEOUT 300)
add_dependencies(test_images kvt_fonts)
