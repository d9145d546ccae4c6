function u = hashUniform(seed, index)
%HASHUNIFORM Reproducible uniform numbers in [0, 1) from a seed and indices.
%   A counter-based generator: each number is a 32-bit integer hash of its
%   index mixed with the seed, so the same seed gives the same numbers in
%   every host and on every platform, independent of the host's own random
%   number generator.  Integer arithmetic is done exactly in doubles.
x = mod(double(index(:)) + mulMod32(2654435761, double(seed) + 1), 2^32);
x = mix(mix(x));
u = reshape(x / 2^32, size(index));
end

function x = mix(x)
x = bitxor(x, floor(x / 65536));
x = mulMod32(2146121005, x);        % 0x7feb352d
x = bitxor(x, floor(x / 32768));
x = mulMod32(2221713035, x);        % 0x846ca68b
x = bitxor(x, floor(x / 65536));
end

function p = mulMod32(a, x)
% (a * x) mod 2^32 with every intermediate below 2^53.
lo = mod(x, 65536);
hi = floor(x / 65536);
p = mod(mod(a * hi, 65536) * 65536 + a * lo, 2^32);
end
