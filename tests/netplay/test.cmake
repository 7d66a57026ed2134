kvt_test(netplay LIBS kvt_net)
