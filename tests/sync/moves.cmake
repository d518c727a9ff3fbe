# Moves, undo and redo, list and folder deletion, emptying Deleted and marking as read against
# the private Dovecot.
tw_add_test(tw_sync_moves_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/MovesTest.cpp
    LIBS tw_sync tw_test_mailservers)
