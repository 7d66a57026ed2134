kvt_test(kit LIBS kvt_fwcore)
