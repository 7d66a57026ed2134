kvt_test(deps LIBS kvt_fwcore kvt_dep_sodium kvt_dep_lz4 kvt_dep_webp kvt_dep_deflate)
