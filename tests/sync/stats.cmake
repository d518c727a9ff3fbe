# The Nexil figures over a store file, without a server.
tw_add_test(tw_sync_stats_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/ExtStatsServiceTest.cpp
    LIBS tw_sync tw_mail tw_store)
# The Nexil tab queries over mail synced from the private Dovecot.
tw_add_test(tw_sync_nexil_server_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/NexilQueriesServerTest.cpp
    LIBS tw_sync tw_test_mailservers)
