# The account services: the account directory, creation and removal, passwords in the
# keychain, the session cache, the account test and the shared copy of account settings.
target_sources(tw_mail PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/AccountCloudCopy.cpp
    ${CMAKE_CURRENT_LIST_DIR}/AccountCreation.cpp
    ${CMAKE_CURRENT_LIST_DIR}/AccountDirectory.cpp
    ${CMAKE_CURRENT_LIST_DIR}/AccountService.cpp
    ${CMAKE_CURRENT_LIST_DIR}/AccountTester.cpp
    ${CMAKE_CURRENT_LIST_DIR}/KeychainPasswords.cpp
    ${CMAKE_CURRENT_LIST_DIR}/OAuthSessionHelper.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SessionCache.cpp
)
target_link_libraries(tw_mail PUBLIC tw_platform_services)
