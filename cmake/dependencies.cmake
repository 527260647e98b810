# Third-party libraries, all from Debian's archive (scripts/deps installs them).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(fmt REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(CLI11 CONFIG REQUIRED)
find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(ZLIB REQUIRED)
find_package(yaml-cpp REQUIRED)
# Boost.Asio and Boost.Beast (header-only) carry the web server's event loop and HTTP parser.
find_package(Boost 1.81 REQUIRED)
# The web handlers' request and response types, and the tests' HTTP client, come from cpp-httplib.
# Debian's cpp-httplib is a shared library whose class layout depends on the -D flags that its
# pkg-config file carries; compiling without them breaks the ABI.
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(TOMLPP REQUIRED IMPORTED_TARGET tomlplusplus)
# RRDtool's library: the traffic history files and the rrdcached client.
pkg_check_modules(RRD REQUIRED IMPORTED_TARGET librrd)
# Prometheus remote write of the traffic samples: protobuf messages (compiled from a .proto file at
# build time by protoc), block-compressed with snappy.
find_package(Protobuf REQUIRED)
find_package(Snappy CONFIG REQUIRED)

if(XELB_BUILD_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
