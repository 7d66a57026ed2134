kvt_test(netdemo LIBS kvt_net HUB TIMEOUT 120)
add_dependencies(test_netdemo net_host_demo)
