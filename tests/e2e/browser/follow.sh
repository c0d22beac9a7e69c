#!/bin/sh
# A stand-in web browser for the Drive sign-in: asks the consent page for the
# address it was given (trusting the fake's CA), follows the one redirect back
# to the program's listener on 127.0.0.1, and keeps what each side answered.
#   follow.sh LOG_DIR CA_FILE URL
set -u
dir=$1 ca=$2 url=$3
log=$dir/browser.log
printf 'open %s\n' "$url" >>"$log"
# The fake takes every request for the program's: no user agent.
answer=$(curl -sS -H 'User-Agent:' --max-time 20 --cacert "$ca" -o "$dir/consent.html" -w '%{http_code} %{redirect_url}' "$url" 2>>"$dir/browser.err")
status=${answer%% *}
location=${answer#* }
printf 'consent %s %s\n' "$status" "$location" >>"$log"
case $status:$location in
  302:http://127.0.0.1:*) ;;
  *) exit 0 ;;
esac
# Plain HTTP to the loopback listener, as a browser would follow it.
code=$(curl -sS -H 'User-Agent:' --max-time 30 -o "$dir/callback.tmp" -w '%{http_code}' "$location" 2>>"$dir/browser.err")
mv "$dir/callback.tmp" "$dir/callback.html"
printf 'callback %s\n' "$code" >>"$log"
