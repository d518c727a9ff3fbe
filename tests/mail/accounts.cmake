# Passwords in the Secret Service (run under scripts/test-session) and the shared copy of
# account settings.
tw_add_test(mail_accounts_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/KeychainPasswordsTest.cpp
            ${CMAKE_CURRENT_LIST_DIR}/AccountCloudCopyTest.cpp
    LIBS tw_mail)
# OAuth 2 sign-in against a local provider, then XOAUTH2 logins at the private servers.
tw_add_test(mail_oauth_login_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/OAuthMailLoginTest.cpp
    LIBS tw_platform_services tw_maillib tw_test_mailservers Qt6::Network)
# The account directory, creation, removal and session cache with a keychain in memory.
tw_add_test(mail_account_service_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/AccountServiceTest.cpp
    LIBS tw_mail)
# The account test against the private servers (run under scripts/test-session).
tw_add_test(mail_account_tester_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/AccountTesterTest.cpp
    LIBS tw_mail tw_test_mailservers)
# An OAuth account from sign-in to XOAUTH2 sessions (run under scripts/test-session).
tw_add_test(mail_oauth_account_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/OAuthAccountTest.cpp
    LIBS tw_mail tw_test_mailservers Qt6::Network)
