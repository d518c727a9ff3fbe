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
