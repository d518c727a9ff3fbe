# Drafts and the coordinator's side of sending, over a real store without a server.
tw_add_test(tw_sync_drafts_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/DraftsTest.cpp
    LIBS tw_sync tw_test_mailservers)
