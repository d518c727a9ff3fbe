# Search predicates and suggestions, the address-book caches and contact pictures without a
# mail server (the avatar service is a local https server), and the server search against
# the private Dovecot.
tw_add_test(tw_sync_contacts_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/ContactsTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/SearchSuggestionsTest.cpp
    LIBS tw_sync tw_test_mailservers Qt6::Network Qt6::Gui)
tw_add_test(tw_sync_search_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/SearchServerTest.cpp
    LIBS tw_sync tw_test_mailservers)
