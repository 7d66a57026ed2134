kvt_test(rar LIBS kvt_installer)
