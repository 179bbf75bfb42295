#!/usr/bin/env bash
# Media of the session tests, made by the fixture step: a clip whose picture turns from blue to
# white at 1 s as a 0.5 s tone starts, a green clip with a tone all through, and flat-colour 12 MP photos (noise makes them weigh what
# camera photos do).
set -euo pipefail
out=$1
mkdir -p "$out"
ff() { ffmpeg -nostdin -loglevel error -y "$@"; }
ff -f lavfi -i "color=c=blue:s=320x240:r=25:d=1" -f lavfi -i "color=c=white:s=320x240:r=25:d=1" \
   -f lavfi -i "aevalsrc=if(between(t\,1\,1.5)\,0.5*sin(2*PI*1000*t)\,0):s=44100:c=stereo:d=2" \
   -filter_complex "[0][1]concat=n=2:v=1:a=0,format=yuvj420p[v]" -map "[v]" -map 2 \
   -c:v mjpeg -q:v 2 -c:a pcm_s16le "$out/sync.avi"
# The last slot's clip sounds to its very end: the preview must not end before its sound has.
ff -f lavfi -i "color=c=lime:s=320x240:r=25:d=2" \
   -f lavfi -i "aevalsrc=0.5*sin(2*PI*500*t):s=44100:c=stereo:d=2" \
   -c:v mjpeg -q:v 2 -pix_fmt yuvj420p -c:a pcm_s16le "$out/tail.avi"
colours=(red lime blue yellow magenta)
for i in 0 1 2 3 4; do
  ff -f lavfi -i "color=c=${colours[$i]}:s=4000x3000:d=1" -vf noise=alls=8 -frames:v 1 -q:v 3 \
     "$out/still$i.jpg"
done
cp "$out/still0.jpg" "$out/red.jpg"
