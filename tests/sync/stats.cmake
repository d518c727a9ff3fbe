# The Nexil figures over a store file, without a server.
tw_add_test(tw_sync_stats_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/ExtStatsServiceTest.cpp
    LIBS tw_sync tw_mail tw_store)
