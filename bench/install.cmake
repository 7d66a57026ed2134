kvt_bench(install LIBS kvt_installer)
