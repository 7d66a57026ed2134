kvt_test(core LIBS kvt_fwcore kvt_dep_sodium)
