kvt_test(install LIBS kvt_installer HUB TIMEOUT 300)
