kvt_test(pages LIBS kvt_pages TIMEOUT 240)
