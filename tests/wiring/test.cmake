# The program's wiring started as main starts it, and every hook record it fills walked member by member.
kvt_test(wiring LIBS kvt_wiring)
