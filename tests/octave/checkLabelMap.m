function checkLabelMap(labels, shape)
% Asserts what every segmentation the toolbox returns must be: an int32 map
% of the given size with labels 1..K, all used, each one 4-connected region.
assert(isa(labels, 'int32') && isequal(size(labels), shape));
K = double(max(labels(:)));
assert(min(labels(:)) == 1 && isequal(unique(labels(:))', 1:K));
n = regionCount(labels);
assert(n == K, sprintf('%d labels but %d 4-connected regions', K, n));
end
