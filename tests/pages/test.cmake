kvt_test(pages LIBS kvt_wiring SERIAL TIMEOUT 240)
add_dependencies(test_pages kvt_fonts kvt_themes kvt_pictures)
