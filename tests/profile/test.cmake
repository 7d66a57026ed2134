kvt_test(profile LIBS kvt_pages TIMEOUT 120)
