# The account services: passwords in the keychain and the shared copy of account settings.
target_sources(tw_mail PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/AccountCloudCopy.cpp
    ${CMAKE_CURRENT_LIST_DIR}/KeychainPasswords.cpp
)
target_link_libraries(tw_mail PUBLIC tw_platform_services)
