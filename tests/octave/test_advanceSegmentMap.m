% The next-frame kernel through the host: a fill on a 1 x 2 frame, the
% order of the outputs, the one NaN rule that differs between the builds,
% and the error for a label with no region row.

function test_advanceSegmentMap()
  for name = {'advanceSegmentMap_mex', 'advanceSegmentMapAlt_mex'}
    kernel = str2func(name{1});

    % [0 7]: label 7 maps to region row 2 of mass 3; the unlabelled pixel
    % takes it, and only row 2 grows: (3 * mean + pixel) / 4 per column.
    in = frame();
    [labels, features, sizes] = kernel(in{:});
    assert(isa(labels, 'int32') && isequal(labels, int32([7 7])), [name{1} ': fill']);
    assert(isequal(sizes, [5 4]), [name{1} ': output 3 holds the sizes']);
    assert(isequal(features, [7 7 7 7 7; 2 3 4 5 6]), [name{1} ': output 2 holds the features']);

    % A label past the end of LabelToRegion is refused, naming the input.
    in = frame();
    in{1} = int32([0 8]);
    failed = false;
    try
      kernel(in{:});
    catch err
      failed = true;
      assert(strcmp(err.identifier, [name{1} ':badInput']), err.identifier);
      assert(~isempty(strfind(err.message, 'input 1 (LabelMap) holds label 8')), err.message);
    end
    assert(failed, [name{1} ': label 8 must be refused']);
  end

  % 2 x 3 [0 2 2; 2 2 2]: label 2 is offered from below, then from the
  % right, where the evidence is NaN. The Linux rule ignores the NaN and
  % fills; the Windows rule lets it replace the minimum, so the cost is NaN.
  in = frame2x3();
  in{13}(1, 1, 25) = NaN;
  linuxLabels = advanceSegmentMap_mex(in{:});
  windowsLabels = advanceSegmentMapAlt_mex(in{:});
  assert(isequal(linuxLabels, int32([2 2 2; 2 2 2])), 'linux build ignores the NaN');
  assert(isequal(windowsLabels, int32([0 2 2; 2 2 2])), 'windows build keeps the NaN');
end

function in = frame()
  pixel = zeros(1, 2, 5);
  pixel(1, 1, :) = [5 6 7 8 9];
  in = {int32([0 7]), [5; 3], [7 7 7 7 7; 1 2 3 4 5], zeros(2, 3), zeros(4, 1, 2), ...
        ones(1, 2, 2), 2, zeros(256, 1, 'int32'), 1, 2, pixel, int32([1 1 1 1 1 1 2]), ...
        zeros(1, 2, 48)};
end

function in = frame2x3()
  in = {int32([0 2 2; 2 2 2]), [10; 10], zeros(2, 5), zeros(2, 3), zeros(4, 2, 3), ...
        ones(2, 3, 2), 2, zeros(256, 1, 'int32'), 2, 3, zeros(2, 3, 5), int32([1 2]), ...
        zeros(2, 3, 48)};
end
