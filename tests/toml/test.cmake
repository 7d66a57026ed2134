kvt_test(toml LIBS kvt_fwcore)
