#!/usr/bin/env bash
# Both libraries export the same interface: the zarn_* entry points, the
# two labels as plain C symbols, the logger, and nothing of the statically linked
# Crypto++ nor of the standard library.
set -euo pipefail
status=0
first=""
for lib in "$@"; do
  syms=$(nm -D --defined-only "$lib" | awk '{print $3}' | sort)
  # The logger's globals are read inline by applications' own call sites,
  # and the HTTP name tables are declared in the public headers.
  for want in zarn_initialize zarn_cleanup zarn_checked_initialize zarn_abort_on_err zarn_shutdown_postoffice \
              zarn_label woxrt_label _ZN3WOX10PostOffice11listen_portE \
              seed_PRNG _ZN3WOX14g_currloglevelE _ZN3WOX15g_logDebugFlagsE _ZN3WOX15_deb_categoriesE \
              _ZN3WOX6Logger5log_pENS_8LogLevelEPKciPKvm \
              _ZN3WOX12method_namesE _ZN3WOX16method_names_lenE _ZN3WOX13version_namesE; do
    grep -qx "$want" <<<"$syms" || { echo "$lib: missing $want"; status=1; }
  done
  # Public classes of the data model, the statistics registry and the
  # features, which leave only when marked ZARN_API.
  for want in _ZN3WOX9RT_RecordC1ERKNS_10RT_MessageE _ZN3WOXlsERSoRKNS_9RT_RecordE \
              _ZN3WOX11RT_FidCacheC1EPKcj _ZN3WOX12StatsManager11print_statsEl \
              _ZTIN3WOX11StatsClientE _ZTVN3WOX11StatsClientE \
              _ZN3WOX13Level2FeatureC1Ev _ZTIN3WOX13Level2FeatureE _ZTVN3WOX10RT_FeatureE; do
    grep -qx "$want" <<<"$syms" || { echo "$lib: missing $want"; status=1; }
  done
  # Called from inline code of installed headers (Lock, ConfigFile::get,
  # HttpHeader2::get, subjcmp on strings), so applications link against them.
  for want in _ZN3WOX14sys_mutex_initEP15pthread_mutex_ti \
              _ZN3WOX11from_stringIbEET_RKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE \
              _ZN3WOX7subjcmpEPKcS1_; do
    grep -qx "$want" <<<"$syms" || { echo "$lib: missing $want"; status=1; }
  done
  if leaked=$(grep -i 'cryptopp' <<<"$syms"); then echo "$lib: Crypto++ symbols leak:"; echo "$leaked" | head; status=1; fi
  if leaked=$(grep -E '^_ZN?St|^_ZNKSt|^_ZNSt|^_ZSt' <<<"$syms"); then echo "$lib: std symbols leak:"; echo "$leaked" | head; status=1; fi
  if [ -z "$first" ]; then first=$syms; elif [ "$first" != "$syms" ]; then
    echo "the libraries export different symbols:"; diff <(echo "$first") <(echo "$syms") | head; status=1
  fi
  # OpenSSL, libcurl and zlib are imported, never linked in.
  if linked=$(grep -E '^(SSL_|SSL_CTX_|EVP_|curl_|inflate|deflate)' <<<"$syms"); then
    echo "$lib: OpenSSL, libcurl or zlib linked in statically:"; echo "$linked" | head; status=1
  fi
  if ldd "$lib" | grep -q cryptopp; then echo "$lib: Crypto++ must be linked in statically"; status=1; fi
done
exit $status
