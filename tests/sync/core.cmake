# The coordinator's counters and network state without a server, and its syncs, polling,
# IDLE and bodies against the private Dovecot.
tw_add_test(tw_sync_core_counters_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/CoordinatorCountersTest.cpp
    LIBS tw_sync tw_test_mailservers)
tw_add_test(tw_sync_core_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/CoordinatorSyncTest.cpp
    LIBS tw_sync tw_test_mailservers)
# The forced write at the end of first syncs and on the quit path, read back from the file.
tw_add_test(tw_sync_final_write_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/FinalWriteTest.cpp
    LIBS tw_sync tw_test_mailservers PkgConfig::SQLITE3)
# A full sync with an OAuth account whose token must be refreshed first, against the local
# provider and the private Dovecot (run under scripts/test-session).
tw_add_test(tw_sync_oauth_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/OAuthSyncTest.cpp
    LIBS tw_sync tw_test_mailservers Qt6::Network)
# Attachment files of mail synced from the private Dovecot, looked at and downloaded again.
tw_add_test(tw_sync_attachment_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/AttachmentSyncTest.cpp
    LIBS tw_sync tw_test_mailservers)
