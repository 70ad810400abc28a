# Third-party packages as IMPORTED targets.
# Debian packages are found through pkg-config or their CMake packages; the libraries
# that scripts/setup.sh builds or unpacks live in a prefix outside the work tree.

# The same key as scripts/setup.sh: a hash of the script's third-party section alone.
execute_process(
  COMMAND sed -n "/^# >>> third-party/,/^# <<< third-party/p" ${CMAKE_SOURCE_DIR}/scripts/setup.sh
  OUTPUT_VARIABLE _setup_third_party
  RESULT_VARIABLE _setup_sed_result)
if(NOT _setup_sed_result EQUAL 0 OR _setup_third_party STREQUAL "")
  message(FATAL_ERROR "Cannot read the third-party section of scripts/setup.sh")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/scripts/setup.sh)
string(SHA256 _setup_hash "${_setup_third_party}")
string(SUBSTRING ${_setup_hash} 0 16 _setup_key)
if(DEFINED ENV{XDG_CACHE_HOME})
  set(_cache_home $ENV{XDG_CACHE_HOME})
else()
  set(_cache_home $ENV{HOME}/.cache)
endif()
set(RAZUVOD_DEPS_PREFIX ${_cache_home}/razuvod-deps/${_setup_key}
    CACHE PATH "Prefix holding llama.cpp, whisper.cpp, ONNX Runtime and sqlite-vec")
if(NOT EXISTS ${RAZUVOD_DEPS_PREFIX}/.sqlite-vec)
  message(FATAL_ERROR "Third-party libraries are missing from ${RAZUVOD_DEPS_PREFIX}: run scripts/setup.sh")
endif()
list(PREPEND CMAKE_PREFIX_PATH ${RAZUVOD_DEPS_PREFIX})

find_package(Threads REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(PkgConfig REQUIRED)

# pkg-config modules: target Razuvod::<name>.
function(rz_pkg name)
  pkg_check_modules(RZ_PKG_${name} REQUIRED IMPORTED_TARGET GLOBAL ${ARGN})
  # -D_REENTRANT and -pthread (which defines it) in these modules' compile flags (libpulse, GLib)
  # do nothing with glibc under g++: threads need no compile mode, and the link keeps -pthread.
  # Left in, they would keep these libraries' users off the shared precompiled headers, which
  # were built without them.
  get_target_property(options PkgConfig::RZ_PKG_${name} INTERFACE_COMPILE_OPTIONS)
  if(options)
    list(REMOVE_ITEM options -D_REENTRANT -pthread)
    set_target_properties(PkgConfig::RZ_PKG_${name} PROPERTIES INTERFACE_COMPILE_OPTIONS "${options}")
  endif()
  add_library(Razuvod::${name} ALIAS PkgConfig::RZ_PKG_${name})
endfunction()

rz_pkg(sqlite3 sqlite3)
rz_pkg(ffmpeg libavformat libavcodec libavutil libswresample)
rz_pkg(vorbis vorbis vorbisfile vorbisenc ogg)
rz_pkg(speexdsp speexdsp)
rz_pkg(ebur128 libebur128)
rz_pkg(webrtc_audio_processing webrtc-audio-processing)
rz_pkg(pulse libpulse)
rz_pkg(curl libcurl)
rz_pkg(openssl openssl)
rz_pkg(zip libzip)
rz_pkg(xlsxwriter xlsxwriter)
rz_pkg(pugixml pugixml)  # tests read the exported workbooks and documents back
rz_pkg(cmark libcmark)
rz_pkg(icu icu-uc icu-i18n)
rz_pkg(qpdf libqpdf)  # PDF objects and content streams of the retrieval library's PDF reader
rz_pkg(uuid uuid)
rz_pkg(secret libsecret-1)
rz_pkg(gio gio-2.0 gio-unix-2.0)
rz_pkg(gtk gtk+-3.0)
rz_pkg(webkit webkit2gtk-4.1)
rz_pkg(egl egl)  # the window's probe of the GL renderer
rz_pkg(openblas openblas)  # BLAS: the distance matrices of speaker clustering

# faiss (Debian's static libfaiss.a): the approximate index of the persistent vector store. Its
# CMake target names OpenMP::OpenMP_CXX and the BLAS and LAPACK libraries without finding them.
find_package(OpenMP REQUIRED)
find_package(faiss CONFIG REQUIRED)
add_library(Razuvod::faiss INTERFACE IMPORTED GLOBAL)
target_link_libraries(Razuvod::faiss INTERFACE faiss)

# MeCab ships no pkg-config file.
find_path(MECAB_INCLUDE_DIR mecab.h REQUIRED)
find_library(MECAB_LIBRARY mecab REQUIRED)
add_library(Razuvod::mecab UNKNOWN IMPORTED GLOBAL)
set_target_properties(Razuvod::mecab PROPERTIES
  IMPORTED_LOCATION ${MECAB_LIBRARY}
  INTERFACE_INCLUDE_DIRECTORIES ${MECAB_INCLUDE_DIR})

# cpp-httplib for loopback test servers.
rz_pkg(httplib cpp-httplib)

# llama.cpp, ggml and whisper.cpp (static, one ggml shared by both).
find_package(ggml CONFIG REQUIRED)
find_package(llama CONFIG REQUIRED)
find_package(whisper CONFIG REQUIRED)

add_library(Razuvod::ggml INTERFACE IMPORTED GLOBAL)
target_link_libraries(Razuvod::ggml INTERFACE ggml::ggml)
add_library(Razuvod::llama INTERFACE IMPORTED GLOBAL)
target_link_libraries(Razuvod::llama INTERFACE llama)
add_library(Razuvod::whisper INTERFACE IMPORTED GLOBAL)
target_link_libraries(Razuvod::whisper INTERFACE whisper)

find_library(MTMD_LIBRARY mtmd PATHS ${RAZUVOD_DEPS_PREFIX}/lib NO_DEFAULT_PATH REQUIRED)
find_library(VENDOR_HASH_LIBRARY vendor-hash PATHS ${RAZUVOD_DEPS_PREFIX}/lib NO_DEFAULT_PATH REQUIRED)
add_library(Razuvod::mtmd STATIC IMPORTED GLOBAL)
set_target_properties(Razuvod::mtmd PROPERTIES
  IMPORTED_LOCATION ${MTMD_LIBRARY}
  INTERFACE_INCLUDE_DIRECTORIES ${RAZUVOD_DEPS_PREFIX}/include
  INTERFACE_LINK_LIBRARIES "llama;${VENDOR_HASH_LIBRARY}")

# ONNX Runtime: the same versioned library is linked and loaded; an RPATH finds it.
set(ONNXRUNTIME_DIR ${RAZUVOD_DEPS_PREFIX}/onnxruntime)
add_library(Razuvod::onnxruntime SHARED IMPORTED GLOBAL)
set_target_properties(Razuvod::onnxruntime PROPERTIES
  IMPORTED_LOCATION ${ONNXRUNTIME_DIR}/lib/libonnxruntime.so.1
  IMPORTED_SONAME libonnxruntime.so.1
  INTERFACE_INCLUDE_DIRECTORIES ${ONNXRUNTIME_DIR}/include)
set(CMAKE_BUILD_RPATH ${ONNXRUNTIME_DIR}/lib)
set(CMAKE_INSTALL_RPATH ${ONNXRUNTIME_DIR}/lib)

# sqlite-vec is a loadable extension: its path is compiled into the code that loads it.
set(SQLITE_VEC_PATH ${RAZUVOD_DEPS_PREFIX}/lib/sqlite-vec/vec0.so)
add_library(Razuvod::sqlite_vec INTERFACE IMPORTED GLOBAL)
set_target_properties(Razuvod::sqlite_vec PROPERTIES
  INTERFACE_COMPILE_DEFINITIONS RAZUVOD_SQLITE_VEC_PATH="${SQLITE_VEC_PATH}")
