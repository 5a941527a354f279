# The demo's GDI sheet: track 1 fills the low-density area up to the audio
# track, which starts after it; track 3 is the high-density data at LBA 45000.
file(SIZE ${LOW} low_bytes)
math(EXPR low_sectors "${low_bytes} / 2048")
math(EXPR audio_start "${low_sectors} + 150")
file(WRITE ${OUT}.tmp "3\n1 0 4 2048 track01.iso 0\n2 ${audio_start} 0 2352 track02.raw 0\n3 45000 4 2048 track03.iso 0\n")
file(RENAME ${OUT}.tmp ${OUT})
