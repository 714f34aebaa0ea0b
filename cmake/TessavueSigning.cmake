# Code signing of the application and its components.
#
# TESSAVUE_SIGNING_KEY names an Ed25519 private key (PEM) and TESSAVUE_SIGNING_TEAM the signing
# team it stands for. Without a key, a development key is made once in the build folder (it is
# never part of the source tree). The team's public key is placed among the trusted keys in
# share/tessavue/trusted-keys of the build folder and installed read-only with the application.

set(TESSAVUE_SIGNING_KEY "" CACHE FILEPATH "Ed25519 private key (PEM) that signs the programs")
set(TESSAVUE_SIGNING_TEAM "TESSAVUEDV" CACHE STRING "Signing team (10 of A-Z and 0-9)")
if(NOT TESSAVUE_SIGNING_TEAM MATCHES "^[A-Z0-9][A-Z0-9][A-Z0-9][A-Z0-9][A-Z0-9][A-Z0-9][A-Z0-9][A-Z0-9][A-Z0-9][A-Z0-9]$")
  message(FATAL_ERROR "TESSAVUE_SIGNING_TEAM must be 10 characters of A-Z and 0-9")
endif()

find_program(TESSAVUE_OPENSSL openssl REQUIRED)
set(_signing_folder "${CMAKE_BINARY_DIR}/signing")
if(TESSAVUE_SIGNING_KEY)
  set(_signing_key "${TESSAVUE_SIGNING_KEY}")
else()
  set(_signing_key "${_signing_folder}/development-key.pem")
  if(NOT EXISTS "${_signing_key}")
    file(MAKE_DIRECTORY "${_signing_folder}")
    file(CHMOD "${_signing_folder}" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
    execute_process(
      COMMAND "${TESSAVUE_OPENSSL}" genpkey -algorithm ED25519 -out "${_signing_key}"
      RESULT_VARIABLE _result)
    if(NOT _result EQUAL 0)
      message(FATAL_ERROR "Could not make the development signing key")
    endif()
    file(CHMOD "${_signing_key}" FILE_PERMISSIONS OWNER_READ OWNER_WRITE)
  endif()
endif()

set(TESSAVUE_TRUSTED_KEYS_DIR "${CMAKE_BINARY_DIR}/share/tessavue/trusted-keys"
    CACHE INTERNAL "Trusted team keys in the build folder")
set(_public_key "${TESSAVUE_TRUSTED_KEYS_DIR}/${TESSAVUE_SIGNING_TEAM}.pem")
file(MAKE_DIRECTORY "${TESSAVUE_TRUSTED_KEYS_DIR}")
execute_process(
  COMMAND "${TESSAVUE_OPENSSL}" pkey -in "${_signing_key}" -pubout -out "${_public_key}"
  RESULT_VARIABLE _result)
if(NOT _result EQUAL 0)
  message(FATAL_ERROR "Could not read the Ed25519 signing key ${_signing_key}")
endif()
set(TESSAVUE_SIGNING_KEY_FILE "${_signing_key}" CACHE INTERNAL "The key the build signs with")
install(FILES "${_public_key}" DESTINATION share/tessavue/trusted-keys
        PERMISSIONS OWNER_READ GROUP_READ WORLD_READ)

# Signs the output of `target` after every build with identifier IDENTIFIER; FILES names files
# beside the output that its manifest covers as well.
function(tessavue_sign target)
  cmake_parse_arguments(ARG "" "IDENTIFIER" "FILES" ${ARGN})
  if(NOT ARG_IDENTIFIER)
    message(FATAL_ERROR "tessavue_sign(${target}) needs an IDENTIFIER")
  endif()
  add_dependencies(${target} tessavue-sign)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND tessavue-sign --key "${TESSAVUE_SIGNING_KEY_FILE}" --team "${TESSAVUE_SIGNING_TEAM}"
            --identifier "${ARG_IDENTIFIER}" "$<TARGET_FILE:${target}>" ${ARG_FILES}
    COMMENT "Signing ${target} as ${ARG_IDENTIFIER}"
    VERBATIM)
endfunction()

# Copies the component folder SOURCE to DESTINATION and signs the copy with IDENTIFIER, as the
# target `name`, whenever a file of the folder changes.
function(tessavue_sign_folder name)
  cmake_parse_arguments(ARG "" "SOURCE;DESTINATION;IDENTIFIER" "" ${ARGN})
  file(GLOB_RECURSE _inputs CONFIGURE_DEPENDS "${ARG_SOURCE}/*")
  set(_stamp "${CMAKE_CURRENT_BINARY_DIR}/${name}.signed")
  add_custom_command(OUTPUT "${_stamp}"
    COMMAND "${CMAKE_COMMAND}" -E rm -rf "${ARG_DESTINATION}"
    COMMAND "${CMAKE_COMMAND}" -E copy_directory "${ARG_SOURCE}" "${ARG_DESTINATION}"
    COMMAND tessavue-sign --key "${TESSAVUE_SIGNING_KEY_FILE}" --team "${TESSAVUE_SIGNING_TEAM}"
            --identifier "${ARG_IDENTIFIER}" "${ARG_DESTINATION}"
    COMMAND "${CMAKE_COMMAND}" -E touch "${_stamp}"
    DEPENDS ${_inputs} tessavue-sign
    COMMENT "Signing ${ARG_DESTINATION} as ${ARG_IDENTIFIER}"
    VERBATIM)
  add_custom_target(${name} ALL DEPENDS "${_stamp}")
endfunction()
